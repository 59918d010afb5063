name = 'pip'

version = '24.0'

description = 'The Python package installer.'

authors = ['example']

requires = ['python-3.7+', 'setuptools-65+']

def commands():
    env.PATH.prepend('{root}/bin')
