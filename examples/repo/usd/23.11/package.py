name = 'usd'

version = '23.11'

description = 'Universal Scene Description.'

authors = ['example']

requires = ['tbb-2021+', 'boost-1.80+', 'openexr-3.1+', 'ocio-2.3+', 'oiio-2.5+', '~pyside-6+']

variants = [
    ['platform-linux', 'python-3.10'],
    ['platform-linux', 'python-3.11'],
    ['platform-osx', 'python-3.10'],
    ['platform-osx', 'python-3.11'],
]

def commands():
    env.PATH.prepend('{root}/bin')
