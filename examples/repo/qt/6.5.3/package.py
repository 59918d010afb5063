name = 'qt'

version = '6.5.3'

description = 'Cross-platform application framework.'

authors = ['example']

variants = [
    ['platform-linux'],
    ['platform-osx'],
    ['platform-windows'],
]

def commands():
    env.PATH.prepend('{root}/bin')
