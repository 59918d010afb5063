name = 'tbb'

version = '2020.3'

description = 'Threading building blocks.'

authors = ['example']

variants = [
    ['platform-linux'],
    ['platform-osx'],
]

def commands():
    env.PATH.prepend('{root}/bin')
