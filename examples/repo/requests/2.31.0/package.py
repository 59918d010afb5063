name = 'requests'

version = '2.31.0'

description = 'HTTP for humans.'

authors = ['example']

requires = [
    'python-3.7+',
    'urllib3-1.21.1+<3',
    'certifi-2017.4.17+',
    'idna-2.5+<4',
    'charset_normalizer-2+<4',
]

def commands():
    env.PATH.prepend('{root}/bin')
