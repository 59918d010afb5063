name = 'pyside'

version = '5.15.2.1'

description = 'Qt for Python. Conflicts with PyQt, which binds the same Qt modules.'

authors = ['example']

requires = ['qt-5.15', '!pyqt']

variants = [
    ['python-3.9'],
    ['python-3.10'],
    ['python-3.11'],
]

def commands():
    env.PATH.prepend('{root}/bin')
