name = 'certifi'

version = '2024.2.2'

description = "Mozilla's CA bundle."

authors = ['example']

requires = ['python-3.6+']

def commands():
    env.PATH.prepend('{root}/bin')
