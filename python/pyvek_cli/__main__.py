from pyvek_cli.cli import main

raise SystemExit(main())
