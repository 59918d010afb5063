name = 'python'

version = '3.12.1'

description = 'The Python interpreter.'

authors = ['example']

variants = [
    ['platform-linux'],
    ['platform-osx'],
]

def commands():
    env.PATH.prepend('{root}/bin')
