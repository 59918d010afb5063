name = 'usd'

version = '23.08'

description = 'Universal Scene Description.'

authors = ['example']

requires = ['tbb-2020.3+', 'boost-1.76+', 'openexr-3.1+', 'ocio-2.1+', 'oiio-2.4+', '~pyside-6+']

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
