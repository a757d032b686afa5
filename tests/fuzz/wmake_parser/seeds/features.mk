# macros, environment, continuation, attributes, several targets
%OUTDIR = out
OBJS = a.o &
       b.o
OBJS += c.o
CFLAGS = -O2 $#not a comment
"my prog" two : $(OBJS) "with space.o" $(%OUTDIR)/x.o .PRECIOUS ; echo inline
	@echo $(CFLAGS) $@ $<
	-rm -f "quoted \"name\""

a.o b.o : a.c .ALWAYS
 cc -c a.c
lonely
clean: .SYMBOLIC
	$(RM) $(OBJS)
