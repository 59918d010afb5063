name = 'scipy'

version = '1.11.4'

description = 'Scientific computing for Python.'

authors = ['example']

requires = ['numpy-1.21.6+<1.28']

variants = [
    ['platform-linux', 'python-3.9'],
    ['platform-linux', 'python-3.10'],
    ['platform-linux', 'python-3.11'],
]

def commands():
    env.PATH.prepend('{root}/bin')
