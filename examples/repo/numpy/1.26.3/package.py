name = 'numpy'

version = '1.26.3'

description = 'Array computing for Python.'

authors = ['example']

variants = [
    ['platform-linux', 'python-3.10'],
    ['platform-linux', 'python-3.11'],
    ['platform-linux', 'python-3.12'],
    ['platform-osx', 'python-3.10'],
    ['platform-osx', 'python-3.11'],
    ['platform-osx', 'python-3.12'],
]

def commands():
    env.PATH.prepend('{root}/bin')
