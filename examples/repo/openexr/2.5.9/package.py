name = 'openexr'

version = '2.5.9'

description = 'High dynamic range image file format.'

authors = ['example']

requires = ['zlib-1.2+']

def commands():
    env.PATH.prepend('{root}/bin')
