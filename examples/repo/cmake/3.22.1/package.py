name = 'cmake'

version = '3.22.1'

description = 'Cross-platform build system generator.'

authors = ['example']

def commands():
    env.PATH.prepend('{root}/bin')
