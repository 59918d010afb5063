name = 'platform'

version = 'linux'

description = 'The linux platform.'

authors = ['example']

def commands():
    env.PATH.prepend('{root}/bin')
