name = 'arch'

version = 'x86_64'

description = 'The x86_64 processor architecture.'

authors = ['example']

def commands():
    env.PATH.prepend('{root}/bin')
