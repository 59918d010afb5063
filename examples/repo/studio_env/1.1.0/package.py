name = 'studio_env'

version = '1.1.0'


@early()
def requires():
    # Late-bound: the site's Python version decides the requirements.
    return ['python-' + this.config.get('python_version', '3.11'), 'pyyaml', 'requests']
