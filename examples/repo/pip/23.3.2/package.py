name = 'pip'

version = '23.3.2'

description = 'The Python package installer.'

authors = ['example']

requires = ['python-3.7+', 'setuptools']

def commands():
    env.PATH.prepend('{root}/bin')
