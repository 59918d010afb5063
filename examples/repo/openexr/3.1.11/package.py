name = 'openexr'

version = '3.1.11'

description = 'High dynamic range image file format.'

authors = ['example']

requires = ['imath-3.1+', 'zlib-1.2+']

def commands():
    env.PATH.prepend('{root}/bin')
