name = 'yaml_cpp'

version = '0.7.0'

description = 'YAML parser and emitter for C++.'

authors = ['example']

def commands():
    env.PATH.prepend('{root}/bin')
