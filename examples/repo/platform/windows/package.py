name = 'platform'

version = 'windows'

description = 'The windows platform.'

authors = ['example']

def commands():
    env.PATH.prepend('{root}/bin')
