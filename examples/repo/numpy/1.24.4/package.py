name = 'numpy'

version = '1.24.4'

description = 'Array computing for Python.'

authors = ['example']

variants = [
    ['platform-linux', 'python-3.9'],
    ['platform-linux', 'python-3.10'],
    ['platform-linux', 'python-3.11'],
    ['platform-osx', 'python-3.9'],
    ['platform-osx', 'python-3.10'],
    ['platform-osx', 'python-3.11'],
]

def commands():
    env.PATH.prepend('{root}/bin')
