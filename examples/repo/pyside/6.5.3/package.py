name = 'pyside'

version = '6.5.3'

description = 'Qt for Python. Conflicts with PyQt, which binds the same Qt modules.'

authors = ['example']

requires = ['qt-6.5', '!pyqt']

variants = [
    ['python-3.10'],
    ['python-3.11'],
]

def commands():
    env.PATH.prepend('{root}/bin')
