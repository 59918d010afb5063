name = 'qt'

version = '5.15.2'

description = 'Cross-platform application framework.'

authors = ['example']

variants = [
    ['platform-linux'],
    ['platform-osx'],
    ['platform-windows'],
]

def commands():
    env.PATH.prepend('{root}/bin')
