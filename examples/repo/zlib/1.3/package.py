name = 'zlib'

version = '1.3'

description = 'Compression library.'

authors = ['example']

variants = [
    ['platform-linux'],
    ['platform-osx'],
    ['platform-windows'],
]

def commands():
    env.PATH.prepend('{root}/bin')
