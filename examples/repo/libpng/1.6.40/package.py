name = 'libpng'

version = '1.6.40'

description = 'PNG reference library.'

authors = ['example']

requires = ['zlib-1.2+']

variants = [
    ['platform-linux'],
    ['platform-osx'],
]

def commands():
    env.PATH.prepend('{root}/bin')
