name = 'pyyaml'

version = '6.0.1'

description = 'YAML parser and emitter for Python.'

authors = ['example']

variants = [
    ['python-3.9'],
    ['python-3.10'],
    ['python-3.11'],
    ['python-3.12'],
]

def commands():
    env.PATH.prepend('{root}/bin')
