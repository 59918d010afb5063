name = 'boost'

version = '1.82.0'

description = 'Peer-reviewed C++ libraries.'

authors = ['example']

requires = ['.cxx11_abi-1']

variants = [
    ['platform-linux', 'python-3.10'],
    ['platform-linux', 'python-3.11'],
    ['platform-osx', 'python-3.10'],
    ['platform-osx', 'python-3.11'],
]

def commands():
    env.PATH.prepend('{root}/bin')
