name = 'cmake'

version = '3.26.4'

description = 'Cross-platform build system generator.'

authors = ['example']

def commands():
    env.PATH.prepend('{root}/bin')
