name = 'alembic'

version = '1.8.6'

description = 'Geometry interchange format.'

authors = ['example']

requires = ['imath-3', 'hdf5-1.12+']

variants = [
    ['python-3.9'],
    ['python-3.10'],
    ['python-3.11'],
]

def commands():
    env.PATH.prepend('{root}/bin')
