name = 'yaml_cpp'

version = '0.8.0'

description = 'YAML parser and emitter for C++.'

authors = ['example']

def commands():
    env.PATH.prepend('{root}/bin')
