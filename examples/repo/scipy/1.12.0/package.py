name = 'scipy'

version = '1.12.0'

description = 'Scientific computing for Python.'

authors = ['example']

requires = ['numpy-1.22.4+<2']

variants = [
    ['platform-linux', 'python-3.10'],
    ['platform-linux', 'python-3.11'],
    ['platform-linux', 'python-3.12'],
]

def commands():
    env.PATH.prepend('{root}/bin')
