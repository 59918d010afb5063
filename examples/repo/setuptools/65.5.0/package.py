name = 'setuptools'

version = '65.5.0'

description = 'Packaging utilities for Python.'

authors = ['example']

requires = ['python-3.7+']

def commands():
    env.PATH.prepend('{root}/bin')
