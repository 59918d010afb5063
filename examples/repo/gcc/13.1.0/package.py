name = 'gcc'

version = '13.1.0'

description = 'The GNU compiler collection.'

authors = ['example']

requires = ['platform-linux']

def commands():
    env.PATH.prepend('{root}/bin')
