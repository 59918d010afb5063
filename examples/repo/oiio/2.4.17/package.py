name = 'oiio'

version = '2.4.17'

description = 'OpenImageIO image input and output.'

authors = ['example']

requires = ['openexr-3+', 'libpng-1.6+', 'boost-1.76+', 'ocio-2.1+']

variants = [
    ['python-3.9'],
    ['python-3.10'],
    ['python-3.11'],
]

def commands():
    env.PATH.prepend('{root}/bin')
