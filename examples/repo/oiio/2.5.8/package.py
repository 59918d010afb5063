name = 'oiio'

version = '2.5.8'

description = 'OpenImageIO image input and output.'

authors = ['example']

requires = ['openexr-3.1+', 'libpng-1.6+', 'boost-1.80+', 'ocio-2.2+', 'tbb-2021+']

variants = [
    ['python-3.10'],
    ['python-3.11'],
]

def commands():
    env.PATH.prepend('{root}/bin')
