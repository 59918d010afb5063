name = 'urllib3'

version = '1.26.18'

description = 'HTTP client for Python.'

authors = ['example']

requires = ['python-2.7+']

def commands():
    env.PATH.prepend('{root}/bin')
