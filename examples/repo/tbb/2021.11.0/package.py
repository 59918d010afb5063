name = 'tbb'

version = '2021.11.0'

description = 'Threading building blocks.'

authors = ['example']

variants = [
    ['platform-linux'],
    ['platform-osx'],
]

def commands():
    env.PATH.prepend('{root}/bin')
