name = 'ocio'

version = '2.3.1'

description = 'OpenColorIO colour management.'

authors = ['example']

requires = ['openexr-3+', 'yaml_cpp-0.7+', 'imath-3']

variants = [
    ['python-3.10'],
    ['python-3.11'],
]

def commands():
    env.PATH.prepend('{root}/bin')
