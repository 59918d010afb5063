name = 'imath'

version = '3.1.9'

description = 'Vector and matrix math for computer graphics.'

authors = ['example']

requires = ['python-3']

def commands():
    env.PATH.prepend('{root}/bin')
