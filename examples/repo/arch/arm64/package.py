name = 'arch'

version = 'arm64'

description = 'The arm64 processor architecture.'

authors = ['example']

def commands():
    env.PATH.prepend('{root}/bin')
