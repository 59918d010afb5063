name = 'six'

version = '1.16.0'

description = 'Python 2 and 3 compatibility helpers.'

authors = ['example']

requires = ['python']

def commands():
    env.PATH.prepend('{root}/bin')
