name = 'openvdb'

version = '10.1.0'

description = 'Sparse volumetric data.'

authors = ['example']

requires = ['tbb-2021+', 'boost-1.80+', 'openexr-3.1+']

variants = [
    ['python-3.10'],
    ['python-3.11'],
]

def commands():
    env.PATH.prepend('{root}/bin')
