name = 'hdf5'

version = '1.14.3'

description = 'Hierarchical data format.'

authors = ['example']

requires = ['zlib']

def commands():
    env.PATH.prepend('{root}/bin')
