name = 'idna'

version = '3.6'

description = 'Internationalized domain names.'

authors = ['example']

requires = ['python-3.5+']

def commands():
    env.PATH.prepend('{root}/bin')
