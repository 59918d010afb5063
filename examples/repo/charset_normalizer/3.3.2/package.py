name = 'charset_normalizer'

version = '3.3.2'

description = 'Charset detection.'

authors = ['example']

requires = ['python-3.7+']

def commands():
    env.PATH.prepend('{root}/bin')
