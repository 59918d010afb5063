name = 'clang'

version = '14.0.6'

description = 'The LLVM C and C++ compiler.'

authors = ['example']

variants = [
    ['platform-linux', 'arch-x86_64'],
    ['platform-osx', 'arch-x86_64'],
]

def commands():
    env.PATH.prepend('{root}/bin')
