! Independent reader of gathered sequential files ("CORD.dat", "REST_<t>.dat"): Fortran
! unformatted sequential access, whose record markers are the 4-byte byte counts around every
! record. Arguments: the file and the number of reals per record. Prints every record, one per
! line: "R" and the values.
program real_record_reader
  implicit none
  character(len=256) :: name, arg
  integer :: n, ios
  double precision, allocatable :: v(:)

  call get_command_argument(1, name)
  call get_command_argument(2, arg)
  read(arg, *) n
  allocate(v(n))
  open(10, file=trim(name), form='unformatted', access='sequential', status='old', action='read')
  do
    read(10, iostat=ios) v
    if (ios /= 0) exit
    write(*, '(a, *(1x, es25.17))') 'R', v
  end do
  close(10)
end program real_record_reader
