name = 'pybind11'

version = '2.11.1'

description = 'Seamless operability between C++ and Python.'

authors = ['example']

requires = ['python-3.6+']

def commands():
    env.PATH.prepend('{root}/bin')
