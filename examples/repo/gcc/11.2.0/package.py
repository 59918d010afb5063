name = 'gcc'

version = '11.2.0'

description = 'The GNU compiler collection.'

authors = ['example']

requires = ['platform-linux']

def commands():
    env.PATH.prepend('{root}/bin')
