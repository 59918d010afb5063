name = 'setuptools'

version = '69.0.3'

description = 'Packaging utilities for Python.'

authors = ['example']

requires = ['python-3.8+']

def commands():
    env.PATH.prepend('{root}/bin')
