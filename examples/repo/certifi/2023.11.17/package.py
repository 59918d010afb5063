name = 'certifi'

version = '2023.11.17'

description = "Mozilla's CA bundle."

authors = ['example']

requires = ['python-3.6+']

def commands():
    env.PATH.prepend('{root}/bin')
