name = 'openvdb'

version = '9.1.0'

description = 'Sparse volumetric data.'

authors = ['example']

requires = ['tbb-2020.3+', 'boost-1.76+', 'openexr-3+']

variants = [
    ['python-3.9'],
    ['python-3.10'],
    ['python-3.11'],
]

def commands():
    env.PATH.prepend('{root}/bin')
