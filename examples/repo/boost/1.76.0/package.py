name = 'boost'

version = '1.76.0'

description = 'Peer-reviewed C++ libraries.'

authors = ['example']

variants = [
    ['platform-linux', 'python-3.9'],
    ['platform-linux', 'python-3.10'],
    ['platform-linux', 'python-3.11'],
]

def commands():
    env.PATH.prepend('{root}/bin')
