name = 'pyqt'

version = '5.15.9'

description = 'Python bindings for Qt.'

authors = ['example']

requires = ['qt-5.15']

variants = [
    ['python-3.9'],
    ['python-3.10'],
    ['python-3.11'],
]

def commands():
    env.PATH.prepend('{root}/bin')
