name = 'ocio'

version = '2.1.3'

description = 'OpenColorIO colour management.'

authors = ['example']

requires = ['openexr-2.5+', 'yaml_cpp-0.6+<0.8']

variants = [
    ['python-3.9'],
    ['python-3.10'],
    ['python-3.11'],
]

def commands():
    env.PATH.prepend('{root}/bin')
