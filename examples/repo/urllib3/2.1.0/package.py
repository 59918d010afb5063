name = 'urllib3'

version = '2.1.0'

description = 'HTTP client for Python.'

authors = ['example']

requires = ['python-3.8+']

def commands():
    env.PATH.prepend('{root}/bin')
