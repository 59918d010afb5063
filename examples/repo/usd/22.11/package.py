name = 'usd'

version = '22.11'

description = 'Universal Scene Description.'

authors = ['example']

requires = [
    'tbb-2020.3+<2021',
    'boost-1.76',
    'openexr-3',
    'ocio-2.1',
    'oiio-2.4',
    '~pyside-5.15+',
]

variants = [
    ['platform-linux', 'python-3.9'],
    ['platform-linux', 'python-3.10'],
    ['platform-linux', 'python-3.11'],
]

def commands():
    env.PATH.prepend('{root}/bin')
