name = 'python'

version = '3.10.13'

description = 'The Python interpreter.'

authors = ['example']

variants = [
    ['platform-linux'],
    ['platform-osx'],
    ['platform-windows'],
]

def commands():
    env.PATH.prepend('{root}/bin')
