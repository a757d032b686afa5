a: b
	cmd
b:
	one
b:
	two
!ifdef X
x::y
.SUFFIXES: .c
