name = 'platform'

version = 'osx'

description = 'The osx platform.'

authors = ['example']

def commands():
    env.PATH.prepend('{root}/bin')
